// table_rows.h - the tool's table, bound to Python: its columns, and the row of a result.
#pragma once

#include <pybind11/pybind11.h>

// Adds to the module table_columns, table_row, error_row and row_status (see table_rows.cpp).
void bind_table_rows(pybind11::module_& module);
