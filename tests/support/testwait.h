#pragma once

// The longest a test waits for an effect that comes at once on a quiet machine: generous for a
// two-core machine busy with other work, so that only an effect that never comes runs into it.
constexpr int kWaitMs = 60000;

// The address sanitizer makes the program several times slower: a bound on how soon something is
// answered, which a test asks for itself, grows by this much there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerSlowdown = 4;
#else
constexpr int kSanitizerSlowdown = 1;
#endif
