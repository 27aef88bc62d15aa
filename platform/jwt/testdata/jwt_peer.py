"""Independent JSON Web Token reader/writer for the tests (Debian's python3-jwt).

  jwt_peer.py decode TOKEN KEY_HEX          prints the header and the claims as sorted JSON,
                                            or "ERROR <exception name>"
  jwt_peer.py encode ALG KEY_HEX CLAIMS     prints a compact token (ALG "none" ignores the key)
  jwt_peer.py header TOKEN                  prints the first segment decoded, byte for byte
"""
import base64
import json
import sys

import jwt

cmd = sys.argv[1]
if cmd == "decode":
    token, key = sys.argv[2], bytes.fromhex(sys.argv[3])
    try:
        claims = jwt.decode(token, key, algorithms=["HS256", "HS384", "HS512"],
                            options={"verify_aud": False})
        header = jwt.get_unverified_header(token)
        print(json.dumps({"header": header, "claims": claims}, sort_keys=True,
                         separators=(",", ":")))
    except jwt.PyJWTError as e:
        print("ERROR " + type(e).__name__)
elif cmd == "encode":
    alg, key, claims = sys.argv[2], bytes.fromhex(sys.argv[3]), json.loads(sys.argv[4])
    print(jwt.encode(claims, None if alg == "none" else key, algorithm=alg))
elif cmd == "header":
    seg = sys.argv[2].split(".")[0]
    sys.stdout.write(base64.urlsafe_b64decode(seg + "=" * (-len(seg) % 4)).decode())
else:
    sys.exit("unknown command")
