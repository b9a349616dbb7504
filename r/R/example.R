#' The bundled example
#'
#' The example data travel with the package (a simulated epidemic with known truth, the
#' eleven yearly count files and its \code{tarn.toml}), in
#' \code{system.file("extdata", package = "tarn")}.
#'
#' @param name The example's folder under \code{extdata}.
#' @return The path of the example's \code{tarn.toml} (its data sit beside it).  An error of
#'   class \code{tarn_value_error} when the package was installed without it.
#' @examples
#' cfg <- tarn_example()
#' list.files(dirname(cfg))
#' @export
tarn_example <- function(name = "small") {
  path <- system.file("extdata", name, "tarn.toml", package = "tarn")
  if (!nzchar(path)) {
    have <- list.files(system.file("extdata", package = "tarn"))
    stop(.tarn_condition(sprintf("no example %s in the package%s", dQuote(name, FALSE),
                                 if (length(have)) paste0(" (it has: ", paste(have, collapse = ", "), ")")
                                 else " (it was installed without the project's examples/)"),
                         "tarn_value_error"))
  }
  path
}
