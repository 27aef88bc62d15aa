"""Checks a bcrypt hash with Debian's python3-bcrypt: bcrypt_check.py HASH PASSWORD prints True
or False."""
import sys

import bcrypt

print(bcrypt.checkpw(sys.argv[2].encode(), sys.argv[1].encode()))
