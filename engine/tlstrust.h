#pragma once

// Certificate authorities trusted beyond the system's own. Qt on this platform reads only the
// system's certificate folders; the standard variable SSL_CERT_FILE, which OpenSSL's own tools
// honour, names a PEM file of further authorities (a company's TLS inspection proxy, or the
// local demo site's authority for one run).

// Name of the environment variable.
extern const char *const TrustedAuthoritiesEnv;

// Adds the certificates of the PEM file named by $SSL_CERT_FILE to the authorities of the
// default TLS configuration, which keeps the system's authorities. Call once at start, before
// any request. Returns the number of certificates added: 0 when the variable is unset or
// empty, or when the file holds no certificate (an ERROR line then names it).
int trustAuthoritiesFromEnvironment();
