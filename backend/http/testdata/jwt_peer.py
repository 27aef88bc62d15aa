"""Session tokens checked and made by an independent JWT implementation (Debian's python3-jwt).

  jwt_peer.py verify TOKEN KEY_HEX        verifies an HS256 token issued by "Quenlow" and prints
                                          {"header": ..., "keys": [claim keys in token order],
                                          "claims": ...} as JSON, or "ERROR <exception name>"
  jwt_peer.py sign ALG KEY_HEX CLAIMS     prints a compact token ("none" signs nothing)
"""
import base64
import json
import sys

import jwt


def segment(token, i):
    s = token.split(".")[i]
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


cmd = sys.argv[1]
if cmd == "verify":
    token, key = sys.argv[2], bytes.fromhex(sys.argv[3])
    try:
        claims = jwt.decode(token, key, algorithms=["HS256"], issuer="Quenlow",
                            options={"require": ["exp", "iat", "iss"]})
    except jwt.PyJWTError as e:
        print("ERROR " + type(e).__name__)
        sys.exit(0)
    header = json.loads(segment(token, 0))
    keys = list(json.loads(segment(token, 1)).keys())
    print(json.dumps({"header": header, "keys": keys, "claims": claims}, separators=(",", ":")))
elif cmd == "sign":
    alg, key, claims = sys.argv[2], bytes.fromhex(sys.argv[3]), json.loads(sys.argv[4])
    print(jwt.encode(claims, None if alg == "none" else key, algorithm=alg))
else:
    sys.exit("unknown command")
