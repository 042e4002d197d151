"""Writes the type stubs of the velune package (velune/__init__.pyi) from the
built module's parameter tables, so that editors complete every parameter.

    PYTHONPATH=<build>/python python3 make_stub.py OUT.pyi
"""

import os
import sys

# The built package, never the source folder beside this script (which
# holds no module): Python puts the script's folder first on the path.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _here]

import velune  # noqa: E402

TYPES = {"int": "int", "float": "float", "bool": "bool", "color": "str | tuple[int, int, int]"}


def annotation(param):
    if param["kind"] == "choice":
        names = ", ".join(repr(name) for name in param["choices"])
        return f"Literal[{names}]" + (" | int" if param["settings_key"] else "")
    return TYPES[param["kind"]]


def signature(filter, first, extra):
    array = "numpy.typing.NDArray[numpy.uint8]" if first == "image" else "Any"
    params = [f"{first}: {array}", "*"]
    params += [f"{p['name']}: {annotation(p)} = {p['default']!r}" for p in velune.parameters(filter)]
    params += extra
    return f"def {filter}({', '.join(params)}) -> {array}: ..."


def main(path):
    common = ["rect: tuple[int, int, int, int] | None = None", "threads: int = 0",
              "out: numpy.typing.NDArray[numpy.uint8] | None = None",
              "channel_order: Literal['rgba', 'bgra'] = 'rgba'"]
    lines = ['"""Type stubs of the velune package, made from the filters\' parameter tables."""', "",
             "from typing import Any, Literal", "", "import numpy", "import numpy.typing", "",
             "FILTERS: tuple[str, ...]", ""]
    for filter in velune.FILTERS:
        lines.append(signature(filter, "image", common))
    names = f"Literal[{', '.join(map(repr, velune.FILTERS))}]"
    lines += [f"def parameters(filter: {names}) -> list[dict[str, Any]]: ...",
              f"def reach(filter: {names}, **params: Any) -> int: ...",
              f"def read_settings(path: str, filter: {names} | None = None) -> dict[str, Any]: ..."]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    dask_common = ["chunks: Any = None", "rect: tuple[int, int, int, int] | None = None", "threads: int = 1",
                   "channel_order: Literal['rgba', 'bgra'] = 'rgba'"]
    dask_lines = ['"""Type stubs of velune.dask, made from the filters\' parameter tables."""', "",
                  "from typing import Any, Literal", ""]
    dask_lines += [signature(filter, "array", dask_common) for filter in velune.FILTERS]
    with open(path.replace("__init__.pyi", "dask.pyi"), "w", encoding="utf-8") as out:
        out.write("\n".join(dask_lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
