#pragma once

#include <string>

class CMappedResource;

// Model pieces found but refused (counts running past their bytes, a bone record of an
// unusable size) count as missing; a file author needs to know which one and why.
inline constexpr const char* kPieceShortForCounts = "its counts run past the end of its bytes";
inline constexpr const char* kLinkTableCut = "a node name runs past the end of its bytes";

// Tells on standard error, once per name, that the piece was refused, and notes it for a
// fatal report that may follow.
void TellRefusedPiece(const std::string& name, const std::string& reason);
// Forgets which pieces were told, so that a new load tells them again.
void ForgetRefusedPieces();
// The name a piece is told by: "container:entry" inside a packed model's image, else its
// loose file name.
std::string ModelPieceName(const CMappedResource* container, const std::string& entry,
                           const std::string& looseName);
