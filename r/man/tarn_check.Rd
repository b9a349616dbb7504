% Please edit documentation in R/run.R
\name{tarn_check}
\alias{tarn_check}
\title{Check a configuration's data files}
\usage{
tarn_check(..., config, data_dir = NULL, out_dir = NULL, strict = FALSE, quiet = FALSE)
}
\arguments{
\item{...}{Sections merged key by key into the configuration (see \code{\link{tarn_config}}).}

\item{config}{A path to a \code{tarn.toml} file, a named list of sections, or what
\code{\link{tarn_config}} returned.}

\item{data_dir, out_dir}{Input and output folders replacing \code{[data] input_dir} and
\code{[output] dir} (relative to the current folder).}

\item{strict}{Count every warning as refusing the data (\code{exit_code} 3).}

\item{quiet}{Show none of the check's lines (they are in the result).}
}
\value{
Invisibly, a \code{tarn_check}: \code{errors} (the run cannot start),
  \code{warnings}, \code{exit_code} (0, or 3 when the data cannot be used) and
  \code{lines}, what the check reported, and \code{problems}, those of them the tarn
  program prints on standard error.
}
\description{
The run layer's data check, as \code{tarn check} makes it: every input file is read as the
library reads it, and values it would read otherwise than the file shows them (a decimal
comma, a semicolon, text, an empty cell, ...) are warned about.
}
