# pytest fixtures for tests that need the stand-in server in-process. Import them into a
# conftest.py: from standin.pytest_plugin import standin_server, standin_factory

import pytest

from .server import StandinServer


@pytest.fixture
def standin_factory():
    """Makes started servers with the options given; stops them all after the test."""
    made = []

    def make(**options):
        server = StandinServer(**options)
        server.start()
        made.append(server)
        return server

    yield make
    for server in made:
        server.stop()


@pytest.fixture
def standin_server(standin_factory):
    """A started server with the built-in commands; register() more in the test."""
    return standin_factory()
