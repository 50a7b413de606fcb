#!/usr/bin/python3
"""Scrapes a node_exporter on loopback and prints what a Prometheus client library makes of it.

Usage: test_e2e_instances.py PORT

One line per family, "# family NAME TYPE", then one line per sample, 'NAME{k="v",...} VALUE'
with the labels sorted, and "# end". Exit 0 after a whole scrape, 3 when the exporter does not answer (yet),
other codes when the text does not parse.
"""

import sys
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def main():
    port = int(sys.argv[1])
    # A literal loopback address and no proxy: nothing leaves the machine, no name is looked up.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(f"http://127.0.0.1:{port}/metrics", timeout=5) as reply:
            text = reply.read(8 * 1024 * 1024).decode("utf-8")
    except (urllib.error.URLError, ConnectionError, TimeoutError) as e:
        print(f"no answer: {e}")
        return 3
    for family in text_string_to_metric_families(text):
        print(f"# family {family.name} {family.type}")
        for sample in family.samples:
            labels = ",".join(
                '{}="{}"'.format(k, v) for k, v in sorted(sample.labels.items()))
            print(f"{sample.name}{{{labels}}} {sample.value!r}")
    print("# end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
