# Progress: on_progress(run, total, stage) once per step, and with a bar the layer's line
# for each bootstrap run after the first left to the bar.

test_that("steps of a bootstrap and the lines a bar replaces", {
  need_library()
  steps <- character()
  shown <- function(progress) {
    said <- character()
    withCallingHandlers(
      tarn_run(config = small_toml(), out_dir = file.path(scratch(), "p"), report = FALSE, progress = progress,
               bootstrap = list(enabled = TRUE, runs = 4),
               on_progress = function(run, total, stage) {
                 steps <<- c(steps, sprintf("%d/%d %s", run, total, stage))
                 FALSE
               }),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    sum(grepl("^\\[[0-9:]+\\] bootstrap [0-9]+ of 4", said))
  }
  expect_equal(shown(FALSE), 4)
  expect_equal(steps, c("0/4 main fit", sprintf("%d/4 bootstrap", 0:3), "4/4 done"))
  expect_equal(shown(TRUE), 1)
})
