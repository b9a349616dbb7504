% Please edit documentation in R/config.R
\name{tarn_setter_calls}
\alias{tarn_setter_calls}
\title{The settings of a configuration}
\usage{
tarn_setter_calls(settings)
}
\arguments{
\item{settings}{What \code{\link{tarn_config}} returned.}
}
\value{
A data frame with one row per key: \code{section}, \code{key} and \code{value},
  the value in force as TOML text (\code{""}: the library's own default stays).
}
\description{
The library's setters are called by the run layer, from its one table of keys; this lists
what the layer will hand over.
}
