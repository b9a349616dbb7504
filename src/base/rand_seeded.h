// The seeded random family: a generator state (seed) owned by the caller, taken from the
// local time of day; uniform, Poisson and normal draws on Park and Miller's minimal
// standard generator with a Bays-Durham shuffle.
#pragma once

#include <cstdint>

namespace tarn {

// A seed from the local time of day: negative (which re-initialises the generator) except
// during the first hour after midnight, when it is positive from 00:00:00 to 00:59:58 (and
// -1 at 00:59:59).
std::int32_t Rand_TimeSeed();
// The seed of one user of the family: a seed set by the host (its negative, so the
// shuffle table is refilled from it and the draws repeat), or the time seed when none is set
// (setting 0).
std::int32_t Rand_SeedFor(std::int32_t setting);
// The same formula for a given time of day (hour 0..23), for tests.
std::int32_t Rand_TimeSeedAt(int hour, int minute, int second);
// What the family keeps between draws besides the caller's seed: the shuffle table, the
// Poisson set-up and the normal spare.  The process has one (Rand_SeededState), which every
// serial user shares; a fit on a worker thread draws on a state of its own.
struct RandSeededState {
    // Rand_Uniform: Bays-Durham shuffle table and the value last taken from it
    // (0 until the table is first filled).
    std::int32_t table[32] = {};
    std::int32_t last_output = 0;
    // Rand_Poisson: set-ups of the last two means seen, each shared by both branches (the
    // London method alternates between the counts of its two tables, which differ when the
    // tables do; one slot would recompute the set-up at every draw).  A new mean replaces
    // the slot used less recently.
    struct PoissonSetup {
        double mean = -1.0;
        double g = 0.0;
        double log_mean = 0.0;
        double sqrt_2mean = 0.0;
    };
    PoissonSetup poisson[2];
    int poisson_last = 0;  // slot of the last draw
    // Rand_Normal: the polar method yields pairs; the second waits here.
    int spare_ready = 0;
    double spare = 0.0;
};

RandSeededState &Rand_SeededState();

double Rand_Uniform(std::int32_t &seed, RandSeededState &state);               // in (0, 0.99999988]
double Rand_Poisson(double mean, std::int32_t &seed, RandSeededState &state);  // a non-negative integer as double
double Rand_Normal(std::int32_t &seed, RandSeededState &state);                // standard normal
// The same on the process-wide state.
inline double Rand_Uniform(std::int32_t &seed) { return Rand_Uniform(seed, Rand_SeededState()); }
inline double Rand_Poisson(double mean, std::int32_t &seed) {
    return Rand_Poisson(mean, seed, Rand_SeededState());
}
inline double Rand_Normal(std::int32_t &seed) { return Rand_Normal(seed, Rand_SeededState()); }
double Math_LogGamma(double x);                        // ln Gamma(x), x > 0

// The shuffle table and its last output: with the caller's seed, everything that decides
// the next uniforms (the Poisson set-up is a cache of the mean, recomputed when needed).
// Saved before each bootstrap run so that a series resumed in a new process draws on.
struct RandTableState {
    std::int32_t table[32];
    std::int32_t last_output;
};
void Rand_SaveTable(RandTableState &out);
void Rand_RestoreTable(const RandTableState &in);

}  // namespace tarn
