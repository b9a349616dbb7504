// The objective of the incidence-method fit: deviances of the four data components, the
// smoothness terms and the penalties; goodness-of-fit statistics.
#pragma once

namespace tarn {

double Fit_LLTotal(double *p);
double Fit_LLHiv();
double Fit_LLCd4(int k);
double Fit_LLHivAids();
double Fit_LLAids();
double Fit_SmoothRel();
double Fit_SmoothSq();
void Fit_GetParamVector(double *p);
void Fit_GoodnessOfFit();
void Fit_PrintLL();

}  // namespace tarn
