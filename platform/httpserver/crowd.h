// A crowd of slow and idle clients around a server, and how quickly a newcomer is answered
// meanwhile: shared by the slow-client test (a loose bound) and its benchmark (the figure).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/httpserver/options.h"

namespace quenlow::httpserver::testing {

struct CrowdSize {
  // Clients that announce a 250,000-byte body on "GET /health" and send one byte of it.
  size_t slow_bodies = 1000;
  // Clients that ask for a large reply ("GET /big") and never read it.
  size_t slow_readers = 1000;
  // Clients that connect and send nothing.
  size_t idle = 5000;
};

struct CrowdFigures {
  // What the crowd was, after scaling to the descriptors at hand.
  CrowdSize size;
  // The milliseconds each newcomer took, from connecting to the whole reply, in order
  // ("/health" and the 100-entry listing in turn); failed ones are not counted here.
  std::vector<double> ms;
  size_t failed = 0;
  std::string error;

  // The p-th percentile (0..100) of ms; 0 when empty.
  double Percentile(double p) const;
  // "slow bodies 1000, slow readers 1000, idle 5000: 200 answered, 0 failed; ms p50 .. p99 .."
  std::string Summary() const;
};

// Starts a server (options, listening on loopback) whose handler answers "/health", a JSON
// listing of a directory of 100 files ("/list") and an endless reply ("/big"); surrounds it with
// the crowd (scaled down to fit the open-file limit, as the test process holds both ends of
// every connection); then times probes newcomers, one after another; then stops the server.
CrowdFigures RunCrowd(Options options, CrowdSize size, size_t probes);

}  // namespace quenlow::httpserver::testing
