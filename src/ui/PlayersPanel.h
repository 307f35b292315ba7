#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/GamePackets.h"
#include "ui/InterfaceElement.h"

// The faces of a network game's players at the top right of the base screen, the
// local player rightmost: under each face where that player is and whether an
// exchange of goods is offered between them and us. A click offers an exchange or
// withdraws ours; the same faces pick the player of a console "kick" or "ban".
class CPlayersPanel : public CInterfaceElement {
public:
    static constexpr int32_t kFaceWidth = 56;
    static constexpr int32_t kFirstFaceX = 744;
    static constexpr int32_t kFirstTextColumn = 280;
    static constexpr int32_t kCommandKick = 4;
    static constexpr int32_t kCommandBan = 5;
    static constexpr uint32_t kWithdrawToExchange = 9;

    explicit CPlayersPanel(CInterface3D* owner);
    ~CPlayersPanel() override;

    // Rebuilds the faces from the client link's player list.
    void Refresh();
    void AddFace(std::string_view figureName, std::string_view pictureName);

    void Update() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;

    int32_t GetFaceCount() const { return m_faceCount; }
    const std::vector<CCountedPtr<CPlayerInfoPacket>>& GetPlayers() const { return m_players; }
    const std::string& GetText(size_t index) const { return m_texts[index]; }
    // The status and exchange texts the last Update drew under the player's face.
    const std::vector<std::string>& GetStatusTexts() const { return m_statusTexts; }
    const std::vector<std::string>& GetExchangeTexts() const { return m_exchangeTexts; }

private:
    int32_t m_faceCount = 0;
    std::vector<CCountedPtr<CPlayerInfoPacket>> m_players;
    std::array<std::string, 6> m_texts;
    // The textures the faces were drawn into, four faces each.
    std::vector<CTexture*> m_faceTextures;
    std::vector<std::string> m_statusTexts;
    std::vector<std::string> m_exchangeTexts;
    // Players whose hero the units database lacks, already told of (name and hero).
    std::set<std::string> m_toldUnknown;
};
