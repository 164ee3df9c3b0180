// Texts of the status text that ScanDirectory leaves, which hosts read
// back, and the name under which an engine reports a file that it could
// not judge. Each is used byte for byte by the library, the engines, the
// host and the benchmark alike.
#pragma once

// First line when the engine's kernel object cannot be created.
inline constexpr char kCannotCreateKernel[] = "Error: Cannot initialize MORL kernel";
// Prefixes of the kernel's own error text on the first line: reported
// right after creation, and for a failed Initialize.
inline constexpr char kPendingErrorPrefix[] = "MORL Kernel1: ";
inline constexpr char kInitializeErrorPrefix[] = "MORL Kernel2: ";

// Between a reported file's name and its infection name, on each line
// after the first: the mark with two blanks on either side. A name that
// holds the mark would read as a second separator.
#define MORL_INFECTS_MARK "***Infects***"
inline constexpr char kInfectsMark[] = MORL_INFECTS_MARK;
inline constexpr char kInfectsSeparator[] = "  " MORL_INFECTS_MARK "  ";

// The infection name of a file without a verdict begins so, the reason
// follows: hosts count only "infected" as a finding, so such a file is
// reported, under a name that tells it apart.
#define MORL_NOT_CHECKED_PREFIX "MORL.NotChecked: "
inline constexpr char kNotCheckedPrefix[] = MORL_NOT_CHECKED_PREFIX;
// The reason of a file given up because no daemon or server that the
// engine relies on answers begins so ("cannot reach clamd at ..."): an
// outage, which a host may tell once besides the files' lines.
inline constexpr char kUnreachableReasonPrefix[] = "cannot reach ";
// The name when even the reason could not be put together.
inline constexpr char kNotCheckedOutOfMemory[] = MORL_NOT_CHECKED_PREFIX "out of memory";
