// The adjustments' own random numbers: a seeded 64-bit generator whose uniform and normal
// draws are defined here (not by the standard library's distributions, whose algorithms
// differ between implementations), so that a seed gives the same imputations on every
// machine and compiler.
#pragma once

#include <cstdint>
#include <random>

#include <Eigen/Dense>

namespace tarn_host {

class AdjustRandom {
public:
    // One stream per (seed, stream): imputation m draws from stream m, so each completed
    // data set is reproducible on its own, whatever order or thread computes it.
    AdjustRandom(std::uint64_t seed, std::uint64_t stream);

    double Uniform();  // in (0, 1), 53 random bits
    double Normal();   // standard normal (Box-Muller; the second value of a pair is kept)

    // A draw of the multivariate normal with `mean` and covariance root * root' (root the
    // Cholesky factor): mean + root z, z's elements standard normal drawn in order.
    Eigen::VectorXd NormalVector(const Eigen::VectorXd &mean, const Eigen::MatrixXd &root);

private:
    std::mt19937_64 engine_;
    bool has_spare_ = false;
    double spare_ = 0;
};

}  // namespace tarn_host
