"""The server side of SCRAM-SHA-1 and SCRAM-SHA-256 as MongoDB speaks them (RFC 5802, RFC 7677).

A server keeps only what MongoDB keeps of a password: salt, iteration count, StoredKey and
ServerKey. SCRAM-SHA-1 salts MongoDB's digest md5("user:mongo:password"), SCRAM-SHA-256 the
SASLprep'd password (RFC 4013).
"""

import base64
import hashlib
import hmac
import os
import stringprep
import unicodedata

MECHANISMS = {'SCRAM-SHA-1': 'sha1', 'SCRAM-SHA-256': 'sha256'}
ITERATIONS = {'SCRAM-SHA-1': 10000, 'SCRAM-SHA-256': 15000}  # MongoDB's defaults


class AuthenticationFailed(Exception):
    """The conversation cannot succeed: the server answers code 18."""


def saslprep(text):
    """RFC 4013 for a stored string: unassigned code points are refused too."""
    mapped = ''.join(' ' if stringprep.in_table_c12(c) else c
                     for c in text if not stringprep.in_table_b1(c))
    normal = unicodedata.normalize('NFKC', mapped)
    prohibited = (stringprep.in_table_a1, stringprep.in_table_c12, stringprep.in_table_c21_c22,
                  stringprep.in_table_c3, stringprep.in_table_c4, stringprep.in_table_c5,
                  stringprep.in_table_c6, stringprep.in_table_c7, stringprep.in_table_c8,
                  stringprep.in_table_c9)
    for c in normal:
        if any(table(c) for table in prohibited):
            raise ValueError('SASLprep: prohibited character U+%04X' % ord(c))
    if any(stringprep.in_table_d1(c) for c in normal):
        if any(stringprep.in_table_d2(c) for c in normal):
            raise ValueError('SASLprep: mixed right-to-left and left-to-right text')
        if not (stringprep.in_table_d1(normal[0]) and stringprep.in_table_d1(normal[-1])):
            raise ValueError('SASLprep: right-to-left text must start and end so')
    return normal


def _hmac(digest, key, message):
    return hmac.new(key, message, digest).digest()


def _h(digest, data):
    return hashlib.new(digest, data).digest()


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


class Credential:
    """What the server stores for one user and mechanism."""

    def __init__(self, mechanism, user, password, salt=None, iterations=None):
        self.mechanism, self.digest = mechanism, MECHANISMS[mechanism]
        self.salt = salt if salt is not None else os.urandom(16 if mechanism == 'SCRAM-SHA-1' else 28)
        self.iterations = iterations or ITERATIONS[mechanism]
        if mechanism == 'SCRAM-SHA-1':
            secret = hashlib.md5(('%s:mongo:%s' % (user, password)).encode()).hexdigest().encode()
        else:
            secret = saslprep(password).encode()
        salted = hashlib.pbkdf2_hmac(self.digest, secret, self.salt, self.iterations)
        self.stored_key = _h(self.digest, _hmac(self.digest, salted, b'Client Key'))
        self.server_key = _hmac(self.digest, salted, b'Server Key')


def _attributes(message):
    """'a=1,b=2' -> {'a': '1', 'b': '2'}; the first '=' splits, values may hold '='."""
    pairs = {}
    for part in message.split(','):
        name, sep, value = part.partition('=')
        if not sep or len(name) != 1:
            raise AuthenticationFailed('malformed SCRAM message: %r' % message)
        pairs[name] = value
    return pairs


def _unescape_name(name):
    if '=' in name.replace('=2C', '').replace('=3D', ''):
        raise AuthenticationFailed('malformed user name: %r' % name)
    return name.replace('=2C', ',').replace('=3D', '=')


class Conversation:
    """One SCRAM exchange. `credentials(user)` returns the user's Credential for this mechanism,
    or None for an unknown user; each step returns the server's payload or raises
    AuthenticationFailed. skip_empty: the client asked to end with the server's signature rather
    than with one more empty round (skipEmptyExchange). iterations: text that the server-first
    message gives as the iteration count in place of the stored one (a hostile server's 'abc')."""

    def __init__(self, mechanism, credentials, skip_empty=False, iterations=None):
        self.mechanism = mechanism
        self.skip_empty = skip_empty
        self._iterations = iterations
        self._credentials = credentials
        self.credential = None
        self.user = None
        self.done = False
        self._auth_message = None
        self._nonce = None

    def first(self, payload):
        """client-first-message -> server-first-message."""
        text = bytes(payload).decode('utf-8', 'replace')
        if not text.startswith('n,,'):  # no channel binding, no authzid
            raise AuthenticationFailed('unsupported GS2 header: %r' % text[:8])
        bare = text[3:]
        attributes = _attributes(bare)
        if 'n' not in attributes or 'r' not in attributes:
            raise AuthenticationFailed('client-first-message lacks n or r')
        self.user = _unescape_name(attributes['n'])
        self.credential = self._credentials(self.user)
        if self.credential is None:
            raise AuthenticationFailed('unknown user %r' % self.user)
        self._nonce = attributes['r'] + base64.b64encode(os.urandom(24)).decode()
        iterations = self._iterations if self._iterations is not None else self.credential.iterations
        server_first = 'r=%s,s=%s,i=%s' % (self._nonce, base64.b64encode(self.credential.salt).decode(),
                                           iterations)
        self._auth_message = bare + ',' + server_first
        return server_first.encode()

    def final(self, payload):
        """client-final-message -> server-final-message, once the client's proof holds."""
        if self._auth_message is None or self.done:
            raise AuthenticationFailed('saslContinue out of turn')
        text = bytes(payload).decode('utf-8', 'replace')
        without_proof, sep, proof = text.rpartition(',p=')
        attributes = _attributes(without_proof)
        if not sep or attributes.get('c') != 'biws' or attributes.get('r') != self._nonce:
            raise AuthenticationFailed('client-final-message does not match the exchange')
        c = self.credential
        auth_message = (self._auth_message + ',' + without_proof).encode()
        client_signature = _hmac(c.digest, c.stored_key, auth_message)
        try:
            client_key = _xor(base64.b64decode(proof, validate=True), client_signature)
        except ValueError:
            raise AuthenticationFailed('proof is not base64')
        if len(client_key) != len(client_signature) or not hmac.compare_digest(
                _h(c.digest, client_key), c.stored_key):
            raise AuthenticationFailed('wrong proof')
        self.done = True
        return ('v=' + base64.b64encode(_hmac(c.digest, c.server_key, auth_message)).decode()).encode()
