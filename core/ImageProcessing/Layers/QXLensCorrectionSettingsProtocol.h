#pragma once

// The lens correction choices of a layer; layers keep and copy them only.
class QXLensCorrectionSettingsProtocol {
public:
    virtual ~QXLensCorrectionSettingsProtocol() = default;
};
