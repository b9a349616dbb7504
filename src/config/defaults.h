// Defaults of a fresh run state and the disease-progression presets.
#pragma once

namespace tarn {

// Applies the defaults to the freshly zero-filled settings and parameter records of ctx.
struct FitContext;
void Settings_SetDefaults(FitContext &ctx);
// Fills the progression descriptors (alphaP, q_1..q_6, f_1..f_6) and the London-method
// band rates from preset 1..4; an unknown preset leaves q_1..q_4 alone and f_1..f_4 at 0.
struct ModelParams;
void Params_SetProgressionRates(ModelParams &p, int preset);

// A descriptor with main value = value = v, the given range and sampling flag, sd 0.
struct ParamSpec;
void Param_SetFull(ParamSpec &p, double v, double lo, double hi, int lhs);

}  // namespace tarn
