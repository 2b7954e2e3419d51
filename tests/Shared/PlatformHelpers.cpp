// The platform tests' helpers (environment, fake programs, private home) serve these tests as well.
#include "../Platform/PlatformTestSupport.cpp"
