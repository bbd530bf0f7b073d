"""_errors.py - the library's errors as the exceptions Python users expect (the hierarchy is in
the package's docstring). Each exception a measurement raises also remembers how the tool words
the problem, for the table rows that error_row makes, and which option would help (remedy).
"""
import os


class ReadError(OSError):
    """The input was opened but cannot be read as a recording: a damaged or truncated audio
    file, a pipe or device given by name, a file that changed while it was measured. filename is
    the input's name; str() is the message, which begins with it."""

    def __init__(self, message, filename=None):
        super().__init__(message)
        self.filename = filename

    def __str__(self):
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        return type(self), (self.args[0] if self.args else "", self.filename), self.__dict__


def exception_for(failure):
    """The exception for a stereo_ratio._core.Failure: (code, errno, name, message, the tool's
    message, remedy)."""
    code, system_error, name, message, tool_message, remedy = failure.args
    if code == "cannot read" and system_error != 0:
        # OSError(errno, ...) makes the subclass for the errno, as open() raises it.
        error = OSError(system_error, os.strerror(system_error), name)
    elif code == "cannot read":
        error = ReadError(message, name or None)
    elif code == "out of memory":
        error = MemoryError(message)
    elif code == "cancelled":
        error = KeyboardInterrupt()
    else:
        error = ValueError(message)
    prefix = name + ": " if name else ""
    error._row_error = tool_message[len(prefix):] if tool_message.startswith(prefix) else (
        tool_message)
    #: The option that would get past the problem: "convert", "raw", "channels" or None.
    error.remedy = remedy
    return error
