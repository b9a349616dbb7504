// An example configured in the run state as a run configures it just before its main fit
// (country preset, parameter structure, data, run values), with nothing fitted yet.
#pragma once

#include <string>
#include <vector>

#include "config/presets.h"
#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "data/import.h"
#include "fit_context.h"
#include "scenario_json.h"

namespace tarn::test {

// Returns the name of a host call of the scenario that failed, or "" (stdout is the
// caller's to capture: the set-up lists the settings there).
inline std::string PrepareExampleFit(const std::string &example, const std::string &out_dir = "") {
    const std::string failed = ConfigureExample(example, out_dir);
    FitContext &host = HostFit();
    Settings_ApplyCountryPreset(host, Settings().country);
    Params_Update(host);
    Params_SetupDiagnosisRates(host);
    Params_SetupThetas(host);
    Data_Import(host);
    Params().n_equations = 3 * (Params().n_stages + 2);
    Params_SetRunValues(host, 0, nullptr);
    return failed;
}

// The example's true parameters in the packing of the parameter vector (rates, then the
// true weights of the free splines in coefficient order), p[0] unused.
inline std::vector<double> TruePoint(const std::string &example) {
    const Json sc = JsonParser(ReadText(std::string(TARN_TESTDATA_DIR) + "/" + example +
                                        "/scenario.json"))
                        .Parse();
    std::vector<double> p(1, 0.0);
    for (double b : sc["truth"]["beta"].nums()) p.push_back(b);
    const std::vector<double> theta = sc["truth"]["theta"].nums();
    for (int k = 1; k <= Settings().n_splines; ++k)
        if (Params().theta_free[k] != 0) p.push_back(theta[k - 1]);
    return p;
}

}  // namespace tarn::test
