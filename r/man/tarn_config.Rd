% Please edit documentation in R/config.R
\name{tarn_config}
\alias{tarn_config}
\title{Read and check a run configuration}
\usage{
tarn_config(..., config, data_dir = NULL, out_dir = NULL)
}
\arguments{
\item{...}{Sections merged key by key into the configuration, e.g.
\code{fit = list(max_iterations = 50)}.  Unnamed arguments are \code{config},
\code{data_dir} and \code{out_dir} in this order (those not given by name).}

\item{config}{A path to a \code{tarn.toml} file (relative paths in it are taken from the
file's folder) or a named list of sections with their keys, as described in
docs/configuration.md.  Each value of a list is written as TOML: numbers (whole numbers
where the key wants one), texts, \code{TRUE}/\code{FALSE}, vectors as arrays, matrices
as one array per row, named lists as inline tables.}

\item{data_dir, out_dir}{Input and output folders replacing \code{[data] input_dir} and
\code{[output] dir} (relative to the current folder).}
}
\value{
The checked settings (class \code{tarn_settings}): \code{values}, for each
  section and key the value in force as TOML text (\code{""}: the library's default),
  and \code{text}, the whole configuration in force.  A bad configuration raises an
  error of class \code{tarn_config_error} that names every problem.

  Arguments are matched by their full names only: \code{data = list(...)} is the
  section [data], not \code{data_dir}.
}
\description{
The run layer reads and checks the configuration as the tarn program does: the keys, types
and ranges of its table, a file's problems named as \code{FILE:LINE: [section] key: ...}.
}
