// Linear bounds of a gradient fit and the damped Gauss-Newton step that keeps them.
//
// Under the rules of possible counts a diagnosis rate is a running sum of the increments the
// parameter vector proposes, one sum per stage and breakpoint, and a sum below its floor
// rests at the floor (model/equations.cpp).  The objective is smooth on each side of such a
// boundary but has a kink on it: above, the deviance sees the node's rate; below, only the
// price of the deficit and the later nodes see the proposal.  A Gauss-Newton step that
// crosses a kink is built on the slopes of the wrong side, so it is refused or gains little,
// the damping climbs and the fit creeps along the boundary by thousandths.  The gradient fit
// therefore works on one smooth piece at a time: every node sum is a linear form a.p, and the
// piece is the side of a.p >= b (or <= b) the fit is on.  Each damped step minimises the
// step's quadratic model with the sides that hold it (a working set: the bounds on their
// boundary whose multipliers say the model pushes outward) kept as equalities, and is then
// shortened to the first other boundary it would cross.  A node held on its kink with the
// model pushing outward is a candidate to cross (gradient.cpp).  The entries' own bounds
// (M-spline weights >= 0, first rates at most 2 a year) are bounds of the same form that are
// never crossed.  So is a ceiling of every stage's rate (kMaxFitRate): where the data say
// only that the people of a stage and period were diagnosed promptly, the deviance falls
// ever more slowly as the rate grows, and without a ceiling the fit follows that ridge step
// after step (a rate pair of +2e6 and -2e6 a year on a bootstrap sample of the realistic
// example) while every solution of the stiff equations gets dearer.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// The most entries a parameter vector can have (the records' capacities).
inline constexpr int kMaxEntries = kMaxBeta + kMaxSplines;

// The highest diagnosis rate a gradient fit moves to, per year: a mean time to diagnosis of
// under an hour (the AIDS stage's rate is about 12).  On the sample that ran away the
// deviance at the ceiling is 0.1 above that of the rate pair at 2e6, and 1.7 above at a
// ceiling of 100; each solution stays cheap (the implicit solver's steps grow with the
// rate, about 9000 for four years at the ceiling instead of a million).
inline constexpr double kMaxFitRate = 1e4;

// The linear bounds a.p >= b of the entries p[1..n]: rows a of n (entry j in a[j - 1]).
struct FitBounds {
    int n = 0;
    int count = 0;
    int nodes = 0;      // rows 0..nodes-1 are node sums of the rates, the sides of a kink
    int capacity = 0;
    double *a = nullptr;
    double *b = nullptr;
    const double *row(int i) const { return a + static_cast<long>(i) * n; }
    // The margin a.p - b of bound i at p[1..n].
    double Margin(int i, const double *p) const;
    // Turns bound i to the other side of its boundary (a.p >= b becomes a.p <= b).
    void Flip(int i);
    // Moves p[1..n] along row i until bound i has the margin `margin` (signed).
    void MoveTo(int i, double margin, double *p) const;
};

// The most bounds a fit of n entries can have.
int Fit_BoundsCapacity(int n);

// Fills the bounds of the entries 1..n from the records of ctx (the diagnosis-rate cells
// numbered by delta_p, the spline type): the node sums of the rates when the rules of
// possible counts are in force, the ceiling of the rates, and the bounds of the entries
// themselves.  Rows that no
// entry moves are left out.  bounds.a and bounds.b must hold capacity rows.
void Fit_BuildBounds(const FitContext &ctx, FitBounds &bounds);

// Work space of the bounded step for n entries and a capacity of bounds.
struct BoundedStepWork {
    int n = 0, capacity = 0;
    double *z = nullptr;      // H^-1 a of the working set, columns of n
    double *m = nullptr;      // the working set's matrix a H^-1 a', and its factor
    double *mu = nullptr;     // multipliers
    double *rhs = nullptr;
    double *free_step = nullptr;
    int *set = nullptr;       // the working set (bound indices)
    int held = 0;             // after a step: set[0..held-1] held, their multipliers in mu
    void *block = nullptr;
    bool Alloc(int entries, int bounds);
    ~BoundedStepWork();
};

// Given the Cholesky factor L (rows of n, lower) of the damped matrix H and the gradient g
// (both over the entries 0..n-1), the step s minimising g's + s'Hs / 2 with the bounds of
// the working set held, at the point p[1..n].  A bound violated at p is moved onto its
// boundary by the step (nullptr L: the identity matrix).  Returns the largest share alpha in (0, 1] of s that crosses no
// other bound (the step to take is alpha s), and in *blocking the bound reached (-1: none).
double Fit_BoundedStep(const FitBounds &bounds, BoundedStepWork &w, const double *L,
                       const double *g, const double *p, double *s, int *blocking);

}  // namespace tarn
