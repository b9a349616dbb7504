% Please edit documentation in R/prepare.R
\name{tarn_prepare}
\alias{tarn_prepare}
\alias{print.tarn_prepared}
\title{Prepare a line list into the model's input folders}
\usage{
tarn_prepare(data, by = NULL, out_dir, config = NULL, ..., strict = FALSE, program = NULL,
  quiet = FALSE)

\method{print}{tarn_prepared}(x, ...)
}
\arguments{
\item{data}{A data.frame of the line list (one row per diagnosed person), or the path of a
CSV file.}

\item{by}{Columns that make populations: any of \code{"sex"}, \code{"age_group"},
\code{"transmission"}, \code{"region_of_origin"}.}

\item{out_dir}{The folder for the population folders; it is changed only when the whole
preparation succeeds.}

\item{config}{A TOML file whose \code{[linelist]} keys map columns and codes (its other keys
go into every tarn.toml).}

\item{...}{For \code{tarn_prepare}: the \code{[linelist]} keys (docs/configuration.md,
\code{tarn_keys()$linelist}) by name, e.g. \code{columns = list(date_of_diagnosis =
"DiagDate")}, \code{recode = list(transmission = list(MSM = c("MSM", "1")))}.  For
\code{print}: not used.}

\item{strict}{Fail on the first row that would be excluded.}

\item{program}{The tarn program: by default \code{TARN_PROGRAM}, else the one beside the
library the package uses, else \code{tarn} on the search path.}

\item{quiet}{Do not show the summary lines.}

\item{x}{A \code{tarn_prepared} result.}

}
\value{
A list of class \code{tarn_prepared}: \code{out_dir}, \code{folders} (a data.frame: name,
folder, path, config), \code{summary} (per population and year: rows read, used, excluded and
why, the share with a CD4 count), \code{excluded} (every row left out with its reason) and
\code{lines} (what the program printed).
}
\description{
One folder per population - the total, and with \code{by} one per stratum of those columns -
each with the yearly count files, the London method's band files and a \code{tarn.toml} that
runs as it is, and beside them an account of every row.  The rules are those of
\code{tarn prepare} (docs/linelist.md): this function runs the tarn program on the line list,
so the files are the program's.  A preparation that fails raises an error of class
\code{tarn_prepare_error} (with \code{exit_code} and \code{lines}) and leaves \code{out_dir}
as it was.
}
