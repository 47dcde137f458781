"""What mypy --strict refuses (CI expects each line's error)."""

import brelk

brelk.convert("demo.cvt")  # a str is a name, for convert_file
brelk.convert_file(5)
brelk.Error("x", status="no_such_status")
