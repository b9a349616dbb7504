% Please edit documentation in R/select.R
\name{tarn_select}
\alias{tarn_select}
\alias{tarn_combine}
\title{Model choice over a grid of candidates, and national totals of several populations}
\usage{
tarn_select(config, out_dir = NULL, jobs = 0L, best = NULL,
  mode = c("fit", "prepare", "collect"), program = NULL)

tarn_combine(dirs, out_dir, program = NULL)
}
\arguments{
\item{config}{path of a tarn.toml with a [select] section (docs/configuration.md).}
\item{out_dir}{\code{tarn_select}: folder of the candidates' fits and the ranking (default:
[output] dir with "-select" appended); \code{tarn_combine}: folder for the totals.}
\item{jobs}{fits at the same time (0: one per core).}
\item{best}{a file for the best model's tarn.toml, or \code{NULL}.}
\item{mode}{"fit"; "prepare" (only write the candidates' configurations, to fit them
elsewhere); "collect" (rank the fits already in \code{out_dir}).}
\item{program}{the tarn program (default: TARN_EXE, the program beside libtarn, or tarn on
the PATH).}
\item{dirs}{the populations' output folders.}
}
\value{
\code{tarn_select}: the ranking (selection.csv) as a data frame, best first (invisibly
\code{NULL} for "prepare"). \code{tarn_combine}: each population's share of the last year
(Combine_shares.csv) as a data frame.
}
\description{
\code{tarn_select} fits every combination of the [select] lists (knots, spline types,
diagnosis-rate period sets, distributions), main fit only, and ranks the candidates by AIC
and BIC, as \code{tarn select} does. \code{tarn_combine} adds up the finished runs of
several populations: the main fits' counts, and the bootstrap runs run by run for the
limits; the runs must be as many in every population and drawn from different seeds.
Both run the tarn program, which runs them through the run layer.
}
