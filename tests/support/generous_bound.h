// How long a test lets a wait with a limit take: the limit four times
// over and five seconds more. A loaded machine (CI may have two cores)
// stays within it; a wait without a limit, or one begun again and again,
// does not.
#pragma once

constexpr unsigned long GenerousBoundMs(unsigned long limitMs)
{
    return 4 * limitMs + 5000;
}
