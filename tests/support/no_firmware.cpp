// Lets a unit test name no firmware sources of its own.
