// Mode ownership file: the only coordination between processes that share
// the sensor. It has no lock; a reader meeting a file that another process
// has created but not written yet sees "no record", and the last 8-byte
// write wins.
#include "tx_fphwmode.h"

#include "atask.h"
#include "fphwmode_internal.h"
#include "txlog.h"
#include "txplat_internal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(tmpFileStamp_t) == 8, "the mode record is two 32-bit integers");

namespace {

constexpr const char* kModeDir = "/mnt/tarnex/tmp";
constexpr const char* kModeName = "fphwmode.txt";
// Every process that shares the sensor opens the file read-write.
constexpr mode_t kModeFilePerms = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

bool mode_file_path(char* out, std::size_t len) {
    char rel[256];
    std::snprintf(rel, sizeof rel, "%s/%s", kModeDir, kModeName);
    return txplat_path(rel, out, len) != nullptr;
}

void no_record(int* outmode, int* outpid) {
    if (outmode) *outmode = 0;
    if (outpid) *outpid = -1;
}

}  // namespace

extern "C" int FPHWMODE_SetMode(int inmode) {
    char path[1024];
    if (!mode_file_path(path, sizeof path)) return -1;
    int fd = AOPEN_open(path, O_RDWR, 0);
    if (fd < 0) {
        TXLOG(TX_LOG_DEBUG, "NO EXISTING. MOUNT:tfilePath=%s fd =%d error = %d\n", path, fd, errno);
        // Clear the mask only around the creation, and give the host's own
        // mask back: it is process-wide.
        mode_t old_mask = umask(0);
        fd = AOPEN_open(path, O_RDWR | O_CREAT | O_EXCL, kModeFilePerms);
        umask(old_mask);
        TXLOG(TX_LOG_DEBUG, "MODE FILE CREATED=%d\n", fd);
        if (fd < 0) return -1;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    tmpFileStamp_t rec{inmode, static_cast<int32_t>(getpid())};
    if (write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) {
        close(fd);
        return -1;
    }
    fsync(fd);
    close(fd);
    return 0;
}

extern "C" int FPHWMODE_GetMode(int* outmode, int* outpid) {
    char path[1024];
    if (!mode_file_path(path, sizeof path)) {
        no_record(outmode, outpid);
        return -1;
    }
    int fd = AOPEN_open(path, O_RDWR, 0);
    if (fd < 0) {
        no_record(outmode, outpid);
        return -1;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        no_record(outmode, outpid);
        return -1;
    }
    tmpFileStamp_t rec{0, -1};
    ssize_t n = read(fd, &rec, sizeof rec);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof rec)) {
        no_record(outmode, outpid);
        return -1;
    }
    if (outmode) *outmode = rec.mode;
    if (outpid) *outpid = rec.pid;
    return 0;
}

int check_mode(void) {
    int mode = 0;
    int pid = -1;
    if (FPHWMODE_GetMode(&mode, &pid) != 0) return 0;
    return (mode != 0 && pid != static_cast<int>(getpid())) ? 1 : 0;
}
