from typing import Optional, Tuple, TypeVar, Union

import numpy
import numpy.typing
import scipy.sparse

_CSC = TypeVar("_CSC", scipy.sparse.csc_matrix, scipy.sparse.csc_array)
_Dense = numpy.typing.NDArray[numpy.float64]

__version__: str

def obsresid(X: _CSC, A: _Dense, S: _Dense, num_threads: int = ...) -> _CSC: ...
def obsresidvar(
    X: _CSC,
    A: _Dense,
    S: _Dense,
    varS: Optional[_Dense] = ...,
    varA: Optional[_Dense] = ...,
    num_threads: int = ...,
) -> Tuple[_CSC, float]: ...
def obscenter(X: _CSC, Mu: _Dense) -> _CSC: ...
