// The module functions dvcs_init and dvcs_clone: a personal server made in a directory, and one
// filled from a remote server, through ServerHelperApi with a client user that collects output.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyObject* DvcsInit(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* DvcsClone(PyObject* self, PyObject* args, PyObject* kwds);
