// The simulator core lands here.
