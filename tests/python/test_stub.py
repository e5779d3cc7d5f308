"""The package's stub for editors names what the module has, no more and no less,
and everything public carries a docstring."""
import ast
import inspect
import pathlib

import cuemark

STUB = pathlib.Path(cuemark.__file__).with_name("__init__.pyi")


def stub_names():
    tree = ast.parse(STUB.read_text())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            members[node.name] = {
                n.target.id if isinstance(n, ast.AnnAssign) else n.name
                for n in node.body
                if isinstance(n, (ast.FunctionDef, ast.AnnAssign))
            }
        elif isinstance(node, ast.FunctionDef):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign) and not node.target.id.startswith("_") or (
                isinstance(node, ast.AnnAssign) and node.target.id.startswith("__")):
            top.add(node.target.id)
    return top, members


def public(cls):
    own = {name for name in vars(cls) if not name.startswith("_")}
    dunders = {name for name in vars(cls) if name in {"__len__", "__getitem__", "__iter__",
                                                       "__next__", "__contains__", "__delitem__",
                                                       "__eq__", "__hash__"}}
    return own | dunders


def test_the_stub_matches_the_module():
    top, members = stub_names()
    assert top == set(cuemark.__all__) | {"__version__"}
    for name, names in members.items():
        cls = getattr(cuemark, name)
        if issubclass(cls, BaseException):
            continue
        assert names - {"__init__"} == public(cls), name


def test_everything_public_is_documented():
    assert cuemark.__doc__ and "import cuemark" in cuemark.__doc__
    for name in cuemark.__all__:
        value = getattr(cuemark, name)
        if isinstance(value, str):
            continue
        assert inspect.getdoc(value), name
        if inspect.isclass(value) and not issubclass(value, BaseException):
            for member in public(value) - {"__eq__", "__hash__", "__len__", "__iter__",
                                           "__next__", "__getitem__", "__contains__", "__delitem__"}:
                assert inspect.getdoc(getattr(value, member)), f"{name}.{member}"
