"""inoculated_copy.py JABSET INPUT OUTPUT: copies the linked program INPUT to OUTPUT and
inoculates the copy with JABSET; when jabset does not inoculate it, OUTPUT is removed, so that no
uninoculated program is left looking built, and the exit status is jabset's. Quiet when it
succeeds. When jabset cannot open the copy (status 2: a scanner or an indexer holds it for a
moment on Windows), it tries again for five seconds at most.

For build systems that have no step after a link, Meson among them:

    custom_target('myprog', input: linked, output: 'myprog',
                  command: [python, inoculated_copy, jabset, '@INPUT@', '@OUTPUT@'])
"""
import os
import shutil
import subprocess
import sys
import time

WAITS = (0, 0.25, 0.5, 0.75, 1.5, 2)  # seconds before each try: six over five seconds


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    jabset, linked, output = sys.argv[1:]
    shutil.copy2(linked, output)
    for tries, wait in enumerate(WAITS, 1):
        time.sleep(wait)
        try:
            run = subprocess.run([jabset, output], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        except OSError as error:
            os.remove(output)
            sys.stderr.write(f"cannot run {jabset}: {error}\n")
            return 127
        if run.returncode != 2:
            break
    if run.returncode == 0:
        return 0
    os.remove(output)
    sys.stderr.write(run.stdout.decode("utf-8", "replace"))
    again = f" It could not open the file, and tried {tries} times over five seconds." \
        if run.returncode == 2 else ""
    sys.stderr.write(f"{output} was not inoculated (jabset exit status {run.returncode}).{again}"
                     " The program was removed, so that the next build makes it again.\n")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
