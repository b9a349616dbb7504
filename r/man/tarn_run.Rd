% Please edit documentation in R/run.R
\name{tarn_run}
\alias{tarn_run}
\title{Run the model}
\usage{
tarn_run(
  ...,
  config,
  data_dir = NULL,
  out_dir = NULL,
  on_progress = NULL,
  library = NULL,
  verbose = FALSE,
  quiet = FALSE,
  strict = FALSE,
  accept_warnings = FALSE,
  report = TRUE
)
}
\arguments{
\item{...}{Sections merged key by key into the configuration, e.g.
\code{fit = list(max_iterations = 50)}.  Unnamed arguments are \code{config},
\code{data_dir} and \code{out_dir} in this order (those not given by name).}

\item{config}{A path to a \code{tarn.toml} file (relative paths in it are taken from the
file's folder) or a named list of sections with their keys, as described in
docs/configuration.md, or what \code{\link{tarn_config}} returned.}

\item{data_dir, out_dir}{Input and output folders replacing \code{[data] input_dir} and
\code{[output] dir} (relative to the current folder).}

\item{on_progress}{\code{NULL}, or a function \code{(progress, message)} called with
every message of the library (\code{progress}: 0 for the main fit, or the bootstrap
run number); a function with an argument \code{total} (or \code{...}) also gets the
runs of the series.  Returning \code{TRUE} cancels the run.}

\item{library}{Path of \code{libtarn.so} (see \code{\link{tarn_library}}).}

\item{verbose}{Show every message of the library, not only the run's progress.}

\item{quiet}{Show no messages.}

\item{strict}{Refuse the run on any warning of the data check.}

\item{accept_warnings}{Run on values that the library reads otherwise than the files show
(which otherwise refuse the run).}

\item{report}{Write \code{report.html} into the output folder.}
}
\value{
A \code{tarn_result}: a list with the data frames \code{main}
  (Result_main.csv), \code{params} (Param_BS.csv), \code{bootstrap} (Result_BS.csv),
  \code{ci} (Result_CI.csv), \code{ci_by_run} (Result_main_ConfIntervals.csv), each
  \code{NULL} when not written; \code{london}, a list of the London method's results by
  data type; \code{fit}, the fit statistics; \code{status}, the library's outcome of the
  run; \code{warnings}; \code{cancelled}; \code{committed} (the results were moved into
  the output folder); \code{lines}, the run layer's lines for the user, and \code{problems},
  those of them the tarn program prints on standard error; \code{out_dir} and \code{log_file}.

  A run that failed stops with an error of class \code{tarn_run_error} (elements
  \code{out_dir}, the folder with what the run wrote, \code{log_file}, \code{warnings},
  \code{outcome}); the output folder keeps the results of an earlier run.  Data that the
  check refuses stop with a \code{tarn_data_error} (also a \code{tarn_run_error}).

  Messages go through \code{message()}.  An interrupt (Ctrl-C, Esc) or an error in
  \code{on_progress} cancels the run: the layer winds it down, the output folder keeps
  what it held, and the interrupt or error continues once the run has ended.

  Arguments are matched by their full names only (see \code{\link{tarn_config}}).
}
\description{
The run layer checks the data, stages the run in a work folder beside the output folder,
runs the library, moves the complete results into the output folder and writes the
report, as \code{tarn run} does; the results files are then read into R.
}
