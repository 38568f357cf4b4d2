#pragma once

// Backs the layer's repeating timers with QTimer on the main thread's event loop.
namespace QtTimers {
void install();
}
