% Please edit documentation in R/run.R
\name{tarn_library}
\alias{tarn_library}
\alias{tarn_library_found}
\title{Find and load libtarn and its run layer}
\usage{
tarn_library(library = NULL)

tarn_library_found(library = NULL)
}
\arguments{
\item{library}{Path of \code{libtarn.so}, or \code{NULL}.}
}
\value{
The path loaded, with the library's version as attribute \code{version} and the
  run layer's path as attribute \code{run_layer}.  When nothing loads, an error lists
  every place looked at and why it failed.

\code{tarn_library_found}: \code{TRUE} when the library and its run layer load.
}
\description{
Looks, in this order, at the \code{library} argument, the environment variable
\code{TARN_LIBRARY}, the installed library (the system's search path, then
\code{/usr/local/lib} and \code{/usr/lib}), and the build folders of the project the
package was installed from.  The run layer \code{libtarn_run.so} is loaded from the
folder of the library found, or from its \code{run/} folder in a build folder
(\code{TARN_RUN_LIBRARY} names another one).  Both are loaded
once per R session.
}
