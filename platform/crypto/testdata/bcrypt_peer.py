"""Independent bcrypt reader/writer for the tests (Debian's python3-bcrypt).

  bcrypt_peer.py check HASH PASSWORD     prints True or False
  bcrypt_peer.py hash VARIANT COST PASSWORD  prints a hash with the prefix $VARIANT$
"""
import sys

import bcrypt

if sys.argv[1] == "check":
    print(bcrypt.checkpw(sys.argv[3].encode(), sys.argv[2].encode()))
elif sys.argv[1] == "hash":
    variant, cost, password = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    salt = bcrypt.gensalt(cost, prefix=b"2b")
    # 2y is the same algorithm as 2b under another name; the module accepts it on input.
    salt = b"$" + variant.encode() + salt[3:]
    print(bcrypt.hashpw(password.encode(), salt).decode())
else:
    sys.exit("unknown command")
