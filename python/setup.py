"""Wheel tags: a wheel that holds the shared library (copied into kxmapper/
before the build, as the kxmapper_wheel target does) is tagged for the
platform it was built on, py3-none-<platform>, since the library is a binary
for that platform alone; without it the wheel stays py3-none-any. The
package loads the library through ctypes, so any Python 3 takes either.
Everything else is in pyproject.toml."""

from pathlib import Path

from setuptools import Distribution, setup

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70: the wheel package's command
    from wheel.bdist_wheel import bdist_wheel

# File names of a shared library inside the package.
LIBRARY_PATTERNS = ("*.so", "*.so.*", "*.dylib", "*.dll")


def bundles_library() -> bool:
    package = Path(__file__).resolve().parent / "kxmapper"
    return any(any(package.glob(p)) for p in LIBRARY_PATTERNS)


class LibraryDistribution(Distribution):
    # A distribution with binaries: its files go to the platform's folder
    # of the wheel, which is no longer "pure".
    def has_ext_modules(self) -> bool:
        return bundles_library()


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        python, abi, platform = super().get_tag()
        if self.root_is_pure:
            return python, abi, platform
        return "py3", "none", platform


setup(distclass=LibraryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
