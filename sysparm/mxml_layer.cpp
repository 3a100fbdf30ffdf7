#include "mxml_layer.h"

#include "paser_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 3.x library keeps its error callback and wrap margin per thread.
thread_local int t_lone_ws_off = 0;
thread_local bool t_err_installed = false;

void print_error(const char* msg) { std::printf("mxml-private error:mxml: %s\n", msg ? msg : ""); }

void install_error_printer() {
    if (!t_err_installed) {
        mxmlSetErrorCallback(print_error);
        t_err_installed = true;
    }
}

bool is_blank_text(mxml_node_t* n) {
    if (mxmlGetType(n) != MXML_TEXT) return false;
    const char* s = mxmlGetText(n, nullptr);
    return !s || !*s;
}

void drop_lone_whitespace(mxml_node_t* top) {
    mxml_node_t* n = top;
    while (n) {
        mxml_node_t* next = mxmlWalkNext(n, top, MXML_DESCEND);
        if (n != top && is_blank_text(n)) mxmlDelete(n);
        n = next;
    }
}

}  // namespace

extern "C" void mxmlSetLoneWhitespaceOff(int off) { t_lone_ws_off = off; }
int mxmlGetLoneWhitespaceOff() { return t_lone_ws_off; }

namespace fxml {

mxml_node_t* load_fd(int fd) {
    install_error_printer();
    // Loaded without a parent, the library makes a leading declaration the
    // parent of everything after it, but loses every top-level node after a
    // first element (text after the root, a second root). A scratch parent
    // keeps them all owned; the tree is then shaped as it would have been and
    // whatever the library would have lost is freed.
    mxml_node_t* scratch = mxmlNewElement(MXML_NO_PARENT, "scratch");
    if (!scratch) return nullptr;
    mxml_node_t* tree = nullptr;
    if (mxmlLoadFd(scratch, fd, MXML_NO_CALLBACK)) {
        tree = mxmlGetFirstChild(scratch);
        if (tree) {
            const char* name = mxmlGetElement(tree);
            if (name && name[0] == '?')
                while (mxml_node_t* next = mxmlGetNextSibling(tree)) mxmlAdd(tree, MXML_ADD_AFTER, nullptr, next);
            mxmlRemove(tree);
        }
    }
    mxmlDelete(scratch);
    if (tree && t_lone_ws_off) drop_lone_whitespace(tree);
    return tree;
}

mxml_node_t* find_path(mxml_node_t* top, const char* path) {
    if (!top || !path) return nullptr;
    mxml_node_t* n = mxmlFindPath(top, path);
    // 3.x hands back the element's first child when that is a value.
    if (n && mxmlGetType(n) != MXML_ELEMENT) n = mxmlGetParent(n);
    return n;
}

int save_fd(mxml_node_t* tree, int fd) {
    mxmlSetWrapMargin(0);
    return mxmlSaveFd(tree, fd, whitespace_cb) < 0 ? -1 : 0;
}

int save_file(mxml_node_t* tree, const char* path, mode_t new_mode) {
    if (!tree || !path || !*path) return -1;
    char tmp[PATH_MAX];
    char dir[PATH_MAX];
    if (std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkstemp(tmp);
    if (fd < 0) return -1;
    struct stat st {};
    mode_t mode = (::stat(path, &st) == 0) ? (st.st_mode & 07777) : new_mode;
    bool ok = fchmod(fd, mode) == 0 && save_fd(tree, fd) == 0 && fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp, path) != 0) ok = false;
    if (!ok) {
        int e = errno;
        ::unlink(tmp);
        errno = e;
        return -1;
    }
    // Make the rename itself durable.
    std::snprintf(dir, sizeof dir, "%s", path);
    char* slash = std::strrchr(dir, '/');
    if (!slash) std::strcpy(dir, ".");
    else if (slash == dir) dir[1] = '\0';
    else *slash = '\0';
    int dfd = ::open(dir, O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

}  // namespace fxml
