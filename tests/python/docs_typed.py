"""Type-checks the code that a document shows, exactly as written there: every ```python block that follows
the marker line <!-- type-checked -->, joined into one module, under mypy --strict against the package's
stubs (MYPYPATH). CTest: python_mypy_docs.

    python3 docs_typed.py DOCUMENT OUT.py MYPY_CONFIG
"""

import pathlib
import re
import subprocess
import sys

document, out, config = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3]
blocks = re.findall(r"<!-- type-checked -->\n```python\n(.*?)```", pathlib.Path(document).read_text(), re.S)
if not blocks:
    sys.exit(f"{document} marks no block as type-checked")
out.write_text("".join(blocks))
sys.exit(subprocess.call([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--config-file", config,
                          str(out)]))
