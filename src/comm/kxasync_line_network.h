#pragma once
#include "comm/kxasync_line.h"
#include "platform/BlockSocket.h"

// What every network line shares: one data socket, connected on demand by the step of its kind;
// any error of a transfer closes it, so that the next transfer connects afresh.
class TNetworkLine : public TLineBackend {
public:
    TNetworkLine(TComThread& thread, std::unique_ptr<TBlockSocket> socket);

    QString ApplySettings(const DCB& dcb, bool dtr) override;
    bool Connect() override { return EnsureConnected(); }
    void Close() override;
    // Without a connection the read fails and reports why.
    int Receive(void* buffer, int count, int timeOut) override;
    int Read(void* buffer, int count, int timeOut) override;
    int Write(const void* buffer, int count, int timeOut) override;
    bool Purge() override;
    TBlockSocket* Socket() const noexcept override { return FSocket.get(); }

protected:
    // The connect step of the kind; false with the reason in errorDesc.
    virtual bool Establish(QString& errorDesc) = 0;
    // Runs once the socket has been closed, before the pause that follows.
    virtual void AfterClose() {}

    bool EnsureConnected() { return FSocket->Socket() != TBlockSocket::InvalidSocket || ConnectAnew(); }
    // The host and port of the device name.
    THostPort Address() const;
    // Takes over an accepted or inherited connection.
    void AdoptSocket(int handle);
    // Closes the line after a read that left an error on the socket.
    void RecoverFromRead(int received);
    // True when the socket's last call succeeded; else its reason goes to errorDesc.
    static bool Succeeded(const TBlockSocket& socket, QString& errorDesc);

    const std::unique_ptr<TBlockSocket> FSocket;

private:
    bool ConnectAnew();

    bool FConnecting = false;
};
