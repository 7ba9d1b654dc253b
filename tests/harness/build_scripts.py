"""The build's own scripts under cmake/ that the tests use as they are (the key table's
layout, the key numbers), loaded from their files: they are scripts of the build, not a
package, and import each other by their bare names."""
import importlib.util
import os
import sys

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")


def _load(name):
    if name not in sys.modules:
        spec = importlib.util.spec_from_file_location(name, os.path.join(CMAKE_DIR, name + ".py"))
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        spec.loader.exec_module(module)
    return sys.modules[name]


keys_to_source = _load("keys_to_source")
test_key_numbers = _load("test_key_numbers")
