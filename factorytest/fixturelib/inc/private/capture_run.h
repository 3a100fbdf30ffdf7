// What the tests that capture through the frame pipeline share: the frame
// sizes of one test's run and a single capture attempt. Each test keeps its
// own instance, so their sizes never mix.
#pragma once
#include <cstddef>

namespace factory {

struct CaptureFrame {
    int frame_width = 0, frame_height = 0, frame_length = 0;
    int alg_h = 0, alg_w = 0, alg_ppi = 0;

    // Reads the raw size from the parameter file; false (logged) when it
    // gives no usable size, and frame_length is then 0.
    bool read_size();
    // Configures the pipeline for the raw size; a refusal is not what decides
    // a verdict (the captures that follow fail instead).
    void configure_pipeline();
    // Bytes of the algorithm frame the pipeline hands out after a capture.
    std::size_t alg_length() const;
};

// A new press and one capture without polling (buffer is handed on; the
// pipeline keeps the frame in its own buffer): 0 when the pipeline accepted a
// finger frame, else its result (or -1 when it accepted none).
int capture_once(const CaptureFrame& f, unsigned char* buffer);

}  // namespace factory
