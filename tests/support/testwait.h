#pragma once

// The longest a test waits for an effect that comes at once on a quiet machine: generous for a
// two-core machine busy with other work, so that only an effect that never comes runs into it.
constexpr int kWaitMs = 60000;
