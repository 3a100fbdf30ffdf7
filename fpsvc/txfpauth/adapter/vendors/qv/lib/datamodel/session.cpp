// Sessions: numbered contexts and named integer settings. Lists are short
// (tens of entries) and searched linearly from the head.
#include <cstring>

#include "fx_alloc.h"
#include "qv_refcount.h"
#include "qv_session.h"
#include "qv_session_keys.h"

namespace {

using list_t = qv_session_property_list_t;
using prop_t = qv_session_property_t;
using ctx_t = qv_session_context_t;

// Process-wide settings, used when the session is null and as the fallback for sessions that lack
// a value. The list is created on first use.
list_t* default_props = nullptr;

// ---- property lists ----

prop_t* find_property(const list_t* list, const char* name) {
    // Accepting a null list lets callers pass the result of own_properties directly, even when the
    // session has no settings yet.
    if (list == nullptr || name == nullptr) return nullptr;
    for (prop_t* p = list->first; p != nullptr; p = p->next)
        if (std::strcmp(p->name, name) == 0) return p;
    return nullptr;
}

// p must belong to this list. A missing neighbour means p was at that end, so the list's own first
// or last pointer moves instead.
void unlink_property(list_t* list, prop_t* p) {
    if (p->prev) p->prev->next = p->next;
    else list->first = p->next;
    if (p->next) p->next->prev = p->prev;
    else list->last = p->prev;
    --list->count;
    fx_free(p->name);
    fx_free(p);
}

// Takes a void pointer so that it can serve as the free function of the properties context.
void free_property_list(void* data) {
    auto* list = static_cast<list_t*>(data);
    if (list == nullptr) return;
    while (list->first != nullptr) unlink_property(list, list->first);
    fx_free(list);
}

list_t* new_property_list() { return static_cast<list_t*>(fx_calloc(1, sizeof(list_t))); }

// An existing name is updated in place, so names stay unique. A new one goes to the head with its
// own copy of the string, and the caller's buffer need not stay alive.
bool store_property(list_t* list, const char* name, int32_t value) {
    if (prop_t* p = find_property(list, name)) {
        p->value = value;
        return true;
    }
    const size_t len = std::strlen(name) + 1;
    auto* p = static_cast<prop_t*>(fx_malloc(sizeof(prop_t)));
    char* copy = static_cast<char*>(fx_malloc(len));
    // Both allocations are tested before anything is linked, so a failure leaves the list
    // untouched.
    if (p == nullptr || copy == nullptr) {
        fx_free(p);
        fx_free(copy);
        return false;
    }
    std::memcpy(copy, name, len);
    p->name = copy;
    p->value = value;
    p->prev = nullptr;
    p->next = list->first;
    if (list->first) list->first->prev = p;
    else list->last = p;
    list->first = p;
    ++list->count;
    return true;
}

// ---- contexts ----

ctx_t* find_context(const qv_session_t* s, uint32_t id) {
    for (ctx_t* c = s->first; c != nullptr; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

// Unlinks and frees the entry; runs its free function unless keep is its data.
void drop_context(qv_session_t* s, ctx_t* c, const void* keep) {
    // The entry leaves the list before its free function runs, so a callback that looks at the
    // session no longer finds it.
    if (c->prev) c->prev->next = c->next;
    else s->first = c->next;
    if (c->next) c->next->prev = c->prev;
    else s->last = c->prev;
    --s->count;
    // Setting the same pointer again under the same id must not free it, since the new entry will
    // hold it. Callers that pass a null keep also skip the free function for an entry whose data
    // is null.
    if (c->free_fn != nullptr && c->data != keep) c->free_fn(c->data);
    fx_free(c);
}

bool add_context(qv_session_t* s, void* data, uint32_t id, void (*free_fn)(void*)) {
    // The old entry goes before the new one is allocated. If that allocation fails, the id has no
    // entry at all, and the new data still belongs to the caller.
    if (ctx_t* old = find_context(s, id)) drop_context(s, old, data);
    auto* c = static_cast<ctx_t*>(fx_malloc(sizeof(ctx_t)));
    if (c == nullptr) return false;
    c->id = id;
    c->data = data;
    c->free_fn = free_fn;
    c->prev = nullptr;
    c->next = s->first;
    if (s->first) s->first->prev = c;
    else s->last = c;
    s->first = c;
    ++s->count;
    return true;
}

// Works from the head, so the contexts added last are freed first.
void destroy_session(qv_session_t* s) {
    while (s->first != nullptr) drop_context(s, s->first, nullptr);
    fx_free(s);
}

// A session's settings are stored as an ordinary context under a reserved id, so destroying the
// session frees them too.
list_t* own_properties(const qv_session_t* s) {
    return static_cast<list_t*>(qv_session_get_context(s, QV_SESSION_CONTEXT_PROPERTIES));
}

}  // namespace

extern "C" {

// Zeroed memory is already a valid empty context list. The caller starts out holding the single
// reference.
qv_session_t* qv_session_create(void) {
    auto* s = static_cast<qv_session_t*>(fx_calloc(1, sizeof(qv_session_t)));
    if (s == nullptr) return nullptr;
    s->num_refs = 1;
    s->destroy = destroy_session;
    return s;
}

qv_session_t* qv_session_retain(qv_session_t* session) { return qv::ref_retain(session); }

void qv_session_delete(qv_session_t* session) { qv::ref_release(session); }

void* qv_session_get_context(const qv_session_t* session, uint32_t id) {
    if (session == nullptr) return nullptr;
    const ctx_t* c = find_context(session, id);
    return c ? c->data : nullptr;
}

// Once stored, data is passed to free_fn when the entry is replaced, removed or destroyed with the
// session. With a null free_fn the caller keeps ownership.
void qv_session_set_context(qv_session_t* session, void* data, uint32_t id, void (*free_fn)(void*)) {
    if (session != nullptr) add_context(session, data, id, free_fn);
}

void qv_session_remove_context(qv_session_t* session, uint32_t id) {
    if (session == nullptr) return;
    if (ctx_t* c = find_context(session, id)) drop_context(session, c, nullptr);
}

void* qv_session_get_algorithm(const qv_session_t* session) {
    return qv_session_get_context(session, QV_SESSION_CONTEXT_ALGORITHM);
}

qv_rc_t qv_session_set_int(qv_session_t* session, const char* name, int value) {
    if (name == nullptr) return QV_RC_INVALID_PARAMETER;
    // A null session selects the process-wide defaults. Either list is created only when a first
    // value is set.
    list_t* list = session ? own_properties(session) : default_props;
    if (list == nullptr) {
        list = new_property_list();
        if (list == nullptr) return QV_RC_MEMORY_ALLOCATION_FAILED;
        if (session == nullptr) {
            default_props = list;
        } else if (!add_context(session, list, QV_SESSION_CONTEXT_PROPERTIES, free_property_list)) {
            // The session did not take the list, so it has to be freed here.
            free_property_list(list);
            return QV_RC_MEMORY_ALLOCATION_FAILED;
        }
    }
    return store_property(list, name, value) ? QV_RC_OK : QV_RC_MEMORY_ALLOCATION_FAILED;
}

int qv_session_get_int(const qv_session_t* session, const char* name, int default_value) {
    // The session's own value wins, then the process-wide one, then the argument. If "slice_rows"
    // is 64 in the defaults and 128 in the session, the result is 128; without the session entry
    // it is 64.
    if (session != nullptr)
        if (const prop_t* p = find_property(own_properties(session), name)) return p->value;
    if (const prop_t* p = find_property(default_props, name)) return p->value;
    return default_value;
}

// Removing a session value uncovers the process-wide default of the same name, if there is one.
void qv_session_clear_property(qv_session_t* session, const char* name) {
    list_t* list = session ? own_properties(session) : default_props;
    if (prop_t* p = find_property(list, name)) unlink_property(list, p);
}

void qv_session_clear_properties(qv_session_t* session) {
    if (session == nullptr) {
        free_property_list(default_props);
        // Resetting the pointer makes the next set call build a new list instead of using freed
        // memory.
        default_props = nullptr;
        return;
    }
    qv_session_remove_context(session, QV_SESSION_CONTEXT_PROPERTIES);
}

// In the accessors below, the last argument of each getter is the value reported when neither the
// session nor the defaults hold the key: 0 for sensor type and size, 1 for the 360 state and 96
// for slice rows.
qv_rc_t qv_session_set_sensor_type_(qv_session_t* s, int v) { return qv_session_set_int(s, QV_KEY_SENSOR_TYPE, v); }
int qv_session_get_sensor_type(const qv_session_t* s) { return qv_session_get_int(s, QV_KEY_SENSOR_TYPE, 0); }
qv_rc_t qv_session_set_sensor_size_(qv_session_t* s, int v) { return qv_session_set_int(s, QV_KEY_SENSOR_SIZE, v); }
int qv_session_get_sensor_size(const qv_session_t* s) { return qv_session_get_int(s, QV_KEY_SENSOR_SIZE, 0); }
qv_rc_t qv_session_set_360_state_(qv_session_t* s, int v) { return qv_session_set_int(s, QV_KEY_360, v); }
int qv_session_get_360_state(const qv_session_t* s) { return qv_session_get_int(s, QV_KEY_360, 1); }
qv_rc_t qv_session_set_slice_rows_(qv_session_t* s, int v) { return qv_session_set_int(s, "slice_rows", v); }
int qv_session_get_slice_rows(const qv_session_t* s) { return qv_session_get_int(s, "slice_rows", 96); }

}  // extern "C"
