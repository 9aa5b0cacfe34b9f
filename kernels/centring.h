// The centring of the row-centering module, for any index type: Xc[i] =
// X[i] - Mu[ir[i]] for slots 0 .. numStored-1, with 1e-15 stored where that
// difference compares equal to zero, so that no stored entry holds zero.
// Pure computation: no host call, no allocation.
#ifndef OBS_CENTRING_H
#define OBS_CENTRING_H

namespace obs_kernels {

// The double nearest to 1e-15 (bit pattern 0x3CD203AF9EE75616).
const double kZeroReplacement = 1e-15;

template <class Index>
void CenterEntries(const double *X, const double *Mu, double *Xc, const Index *ir, Index numStored)
{
    for (Index i = 0; i < numStored; ++i) {
        const double d = X[i] - Mu[ir[i]];
        Xc[i] = d == 0.0 ? kZeroReplacement : d;
    }
}

} // namespace obs_kernels

#endif
