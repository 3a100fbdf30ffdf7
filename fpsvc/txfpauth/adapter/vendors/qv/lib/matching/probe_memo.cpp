#include "qv_probe_memo.h"

#include <cstring>

#include "fx_alloc.h"

namespace qv::probe_memo {

namespace {

// The innermost live scope of this thread; an inner scope starts empty and
// the outer one's entries are found again when it ends. Per thread, so that
// verifications on two threads never see each other's scopes.
thread_local Scope* g_scope = nullptr;

void clear(Scope::Entry* e) {
    if (e->drop) e->drop(e->value);
    fx_free(e->bytes);
    *e = Scope::Entry{};
}

}  // namespace

Scope::Entry* entry(Kind kind) {
    if (!g_scope || kind >= Kind::count) return nullptr;
    return &g_scope->entries_[static_cast<uint32_t>(kind)];
}

Scope::Scope() : outer_(g_scope) { g_scope = this; }

Scope::~Scope() {
    for (Entry& e : entries_) clear(&e);
    g_scope = outer_;
}

void* find(Kind kind, const uint8_t* data, uint32_t size) {
    const Scope::Entry* e = entry(kind);
    if (!e || !e->drop || (!data && size)) return nullptr;
    if (e->size != size || (size && std::memcmp(e->bytes, data, size) != 0)) return nullptr;
    return e->value;
}

bool keep(Kind kind, const uint8_t* data, uint32_t size, void* value, void (*drop)(void*)) {
    Scope::Entry* e = entry(kind);
    if (!e || !drop || (!data && size)) return false;
    auto* copy = static_cast<uint8_t*>(fx_malloc(size ? size : 1));
    if (!copy) return false;
    if (size) std::memcpy(copy, data, size);
    clear(e);
    *e = Scope::Entry{copy, size, value, drop};
    return true;
}

}  // namespace qv::probe_memo
