% Please edit documentation in R/config.R
\name{tarn_keys}
\alias{tarn_keys}
\title{Sections and keys of the run configuration}
\usage{
tarn_keys(table = FALSE)
}
\arguments{
\item{table}{\code{TRUE}: the whole table as a data frame, one row per key with its
\code{section}, \code{name}, \code{type}, \code{range}, \code{reason} (why the range is
what it is), \code{default} (as TOML text; \code{""} when the library's own default
stays) and \code{help}.}
}
\value{
A named list: for each section the names of its keys (see
  docs/configuration.md); with \code{table = TRUE} the data frame.
}
\description{
The keys are the run layer's (libtarn_run), read from its table when first asked for.
}
