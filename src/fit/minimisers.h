// The two minimisers of the incidence-model fit: the direction-set method with its line
// search (bracketing and Brent's one-dimensional method) for the follow-up fits, and the
// downhill simplex for the main fit.
//
// Vectors are one-based (index 0 unused) as returned by vector(); the direction set xi is an
// n x n matrix whose columns are the directions, the simplex P an (n+1) x n matrix whose rows
// are the vertices, both from matrix(n, 1, n).
//
// Every routine takes the objective and its data pointer as its last two arguments, as
// GSL's minimisers take a function with its void *params: the fit passes Fit_Objective with
// its FitContext; tests pass functions whose minima are known.  Each evaluation of the fit's
// objective solves the model, so after a return the model holds the state of the last point
// evaluated, not necessarily the returned one: callers evaluate that point once more.
//
// The routines keep no state between calls: the state of a line search is a local of
// Min_LineMin passed down to the bracketing and Brent's method, so minimisations on
// different threads (with different data) never meet.
#pragma once

namespace tarn {

// An objective over p[1..n] with the caller's data.  It must not write to p.
using MinObjective = double (*)(double *p, void *data);

// One line minimisation: the line through base along direction, evaluated by
// Min_Func1D.  Min_LineMin fills one on its stack and hands it down.
struct MinLineContext {
    int n = 0;
    double *base = nullptr;       // copy of the start point, [1..n]
    double *direction = nullptr;  // copy of the search direction, [1..n]
    double *trial = nullptr;      // work vector for base + x * direction, [1..n]
    MinObjective func = nullptr;
    void *data = nullptr;         // handed to func
};

// Direction-set minimisation from p (moved to the minimum in place) with the directions in
// the columns of xi (updated in place).  iter receives the number of iterations made, fret
// the objective at the returned p.  Converged when 2|fp - fret| <= ftol (|fp| + |fret|)
// over one iteration; at iteration 200 it logs "powell exceeding maximum iterations." once
// and goes on until converged.
void Min_Powell(double *p, double **xi, int n, int &iter, double &fret, double ftol,
                MinObjective func, void *data);

// Moves p to the minimum along xi; xi becomes the displacement made, fret the objective
// at the new p.
void Min_LineMin(double *p, double *xi, int n, double &fret, MinObjective func, void *data);

// The objective at base + x * direction of the line.
double Min_Func1D(const MinLineContext &line, double x);

// Brackets a minimum of Min_Func1D on line from ax, bx: on return ax, bx, cx (with values
// fa, fb, fc) satisfy fb <= fa, fb < fc with bx between ax and cx.
void Min_Bracket(const MinLineContext &line, double &ax, double &bx, double &cx, double &fa,
                 double &fb, double &fc);

// Brent's method on Min_Func1D on line inside the bracket ax, bx, cx with fractional
// tolerance tol; returns the smallest value found and its abscissa in xmin.  After 100
// iterations it logs "Too many iterations in brent" and returns the best point so far.
double Min_Brent(const MinLineContext &line, double ax, double bx, double cx, double tol,
                 double &xmin);

// Downhill simplex from the vertices in the rows of P with their values y[1..n+1] (both
// updated in place).  nfunk receives the number of evaluations.  On convergence
// (2|y_hi - y_lo| / (|y_hi| + |y_lo|) < ftol) row 1 and y[1] hold the best vertex; after
// 50000 evaluations it logs "NMAX exceeded\n" and returns the simplex as it stands.
void Min_Simplex(double **P, double *y, int n, int &nfunk, double ftol, MinObjective func,
                 void *data);

// Stretches vertex ihi through the centroid of the others by fac and keeps the trial point
// when it is strictly better than vertex ihi (updating y and psum); returns its value.
double Min_SimplexTry(double **P, double *y, double *psum, int n, int ihi, double fac,
                      MinObjective func, void *data);

// psum[j] = sum of P[i][j] over the vertices i = 1..mpts.
void Min_SimplexSum(double *psum, double **P, int n, int mpts);

}  // namespace tarn
