// Uniform random streams: L'Ecuyer and Cote's combined multiplicative congruential generator
// with splitting facilities (1991). 32 virtual generators, each a pair of multiplicative
// congruential components combined by subtraction; consecutive generators start 2^50 steps
// apart in each component. The package starts itself from fixed seeds at its first use in
// the process and is never reseeded, so every process draws the same sequence; only
// generator 0 is ever advanced by the library.
//
// The operation names are the package's own. Notes go to standard output only (never to the
// host). A breached precondition (generator index outside 0..31, MULTMOD operands out of
// range) prints the package's diagnostic on standard error and then does no harm: see each
// operation below for what it does instead.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int kRngGenerators = 32;
constexpr std::int32_t kRngM1 = 2147483563;  // modulus of component 1
constexpr std::int32_t kRngM2 = 2147483399;  // modulus of component 2
constexpr std::int32_t kRngA1 = 40014;       // multiplier of component 1
constexpr std::int32_t kRngA2 = 40692;       // multiplier of component 2
// Multipliers that move a component's seed 2^50 steps ahead: a1^(2^50) mod m1, a2^(2^50) mod m2.
constexpr std::int32_t kRngStep1 = 2082007225;
constexpr std::int32_t kRngStep2 = 784306273;
constexpr std::int32_t kRngDefaultSeed1 = 1234567890;
constexpr std::int32_t kRngDefaultSeed2 = 123456789;
constexpr double kRngUniformScale = 4.656613057e-10;

// Process-wide state of the package; zero when the library is loaded, untouched by
// InitializeModelRun and FinalizeModelRun.
struct RngState {
    bool initialized;
    std::int32_t current_generator;                // 0..31
    std::int32_t initial_seed1[kRngGenerators];    // start of each generator's stream
    std::int32_t initial_seed2[kRngGenerators];
    std::int32_t last_seed1[kRngGenerators];       // start of the current segment
    std::int32_t last_seed2[kRngGenerators];
    std::int32_t current_seed1[kRngGenerators];    // advanced by each draw
    std::int32_t current_seed2[kRngGenerators];
    bool antithetic[kRngGenerators];               // mirror the outputs (never set by the library)
};

// The one state record. Tests may assign RngState{} to it to stand for a freshly loaded library.
RngState &Rng_State();

enum class RngAccess { get, set };

// Marks the package initialised, clears the antithetic flags, sets the default initial seeds
// and makes generator 0 current; prints its note.
void INITIALIZE();
// Generator 0 starts at (seed1, seed2); generator g starts 2^50 steps after generator g-1.
// Every generator is restarted at its initial seed; generator 0 is made current.
void SET_INITIAL_SEED(std::int32_t seed1, std::int32_t seed2);
// Restarts the current generator at its initial seed (last and current seed = initial seed),
// the only restart the library uses.
void INIT_GENERATOR();
// Next integer in 1 .. 2147483562 from the current generator (initialises the package first
// if needed, with a note).
std::int32_t I4_UNI();
// Uniform double strictly inside (0, 1); the entry every deviate draws through.
double R4_UNI_01();
// (a * s) mod m for 0 < a < m and 0 < s < m by L'Ecuyer's decomposition (h = 32768), never
// overflowing 32 bits. With operands out of range it prints its diagnostic and returns the
// exact residue of a * s in 0 .. m-1 (0 when m <= 0).
std::int32_t MULTMOD(std::int32_t a, std::int32_t s, std::int32_t m);

// Read (get) or write (set) the current, initial or last seed pair of generator g. An index
// outside 0..31 prints the diagnostic and neither reads state nor writes anything.
void CG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2);
void IG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2);
void LG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2);
// Read or write the index of the current generator; a set outside 0..31 prints the
// diagnostic and keeps the current index.
void CGN_MEMORY(RngAccess access, std::int32_t &g);

}  // namespace tarn
