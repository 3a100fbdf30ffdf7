// What the matchers derive from a probe alone, kept while one verification
// compares that probe with many templates. A Scope (the verification) owns
// what is kept; outside one nothing is kept. An entry is found by the exact
// bytes it was derived from, so a probe that changes, or a template in the
// probe's place, never meets another's entry.
#pragma once
#include <cstdint>

namespace qv::probe_memo {

enum class Kind : uint32_t { spectral_hr, count };

class Scope {
public:
    Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    struct Entry {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        void* value = nullptr;
        void (*drop)(void*) = nullptr;
    };

private:
    friend Entry* entry(Kind kind);
    Entry entries_[static_cast<uint32_t>(Kind::count)];
    Scope* outer_;
};

// The innermost scope's slot for kind, or nullptr.
Scope::Entry* entry(Kind kind);

// The value kept under kind for exactly these bytes, or nullptr.
void* find(Kind kind, const uint8_t* data, uint32_t size);

// Keeps value for these bytes under kind (dropping what was kept there), to
// be released with drop when the scope ends. false without a scope or memory:
// value is then still the caller's.
bool keep(Kind kind, const uint8_t* data, uint32_t size, void* value, void (*drop)(void*));

}  // namespace qv::probe_memo
