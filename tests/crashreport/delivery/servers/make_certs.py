#!/usr/bin/python3
"""Writes a test CA (ca.pem) and a server certificate with its key (server.pem) for the given
names into a folder, with python3-trustme."""
import sys

import trustme


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    ca = trustme.CA()
    ca.cert_pem.write_to_path(f"{folder}/ca.pem")
    cert = ca.issue_cert(*names)
    cert.private_key_and_cert_chain_pem.write_to_path(f"{folder}/server.pem")


if __name__ == "__main__":
    main()
