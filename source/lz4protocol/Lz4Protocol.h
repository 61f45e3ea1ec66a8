// CLz4Protocol: an optional layer placed directly on a framing layer, attached under key 5. It
// compresses the packages of configured uppers into one LZ4 block, cuts the block into fragments
// that each fit one frame, and on receipt reassembles and decompresses them. Compression toward
// the peer starts only once the peer has sent its activation package.
//
// Frames of type 5 carry one or more CLz4Package units:
//   fragment:   [upper id][method != 0][length LE16][chain 'C'|'L'][0]  + up to 4086 block bytes
//   activation: [0]       [5]          [0 0]        ['L']          ['A']
// Frames of any other type pass through to the upper attached under that type.
//
// Threads: receiving runs on the session's reactor thread. Push is also called by application
// threads; the send package, the compressed block and the fragment window are shared, so the
// owner serialises sends. The activation flag is written by the reactor thread and read by
// senders.
#ifndef QOMET_LZ4PROTOCOL_LZ4PROTOCOL_H
#define QOMET_LZ4PROTOCOL_LZ4PROTOCOL_H

#include <atomic>
#include <map>

#include "channelprotocol/Protocol.h"
#include "compressprotocol/Lz4Package.h"

// The layer's key under the framing layer, and the frame type of its frames.
const unsigned LZ4P_KEY = 5;
// Block bytes in one fragment: with the 6-byte header, 4092 content bytes of a 4096-byte frame.
const int LZ4P_FRAGMENT_LENGTH = 4086;
// Room of the block buffers: the largest compressed block sent or gathered, and the largest
// decompressed block accepted.
const int LZ4P_BUFFER_LENGTH = 65536;
// Headroom in front of the layer's buffers and of every fragment: this layer's header and the
// framing layer's.
const int LZ4P_BUFFER_HEADROOM = 256;
// Method of the activation package; -9: a package that LZ4 cannot compress.
const unsigned char LZ4PMethodActivate = 5;
const int LZ4P_COMPRESS_FAILED = -9;

class CLz4Protocol : public CProtocol {
public:
    // A package buffer over bytes it does not own: one fragment of the compressed block with
    // the headroom in front of it.
    class CMutablePackageBuffer : public CPackageBuffer {
    public:
        CMutablePackageBuffer(char* data, int length) : CPackageBuffer(data, length) {}
        ~CMutablePackageBuffer() override = default;
    };

    explicit CLz4Protocol(CReactor* reactor);
    ~CLz4Protocol() override;

    // Takes one lower only (later calls do nothing), which must be a framing layer; anything
    // else is a programming error (fatal).
    void AttachLower(CProtocol* lower, unsigned key) override;

    // Sets or replaces the method of an upper key; 0 sends that upper's packages uncompressed.
    void SetCompressMethod(unsigned char upperKey, unsigned char method);
    // Its method, 0 when none is set.
    unsigned char GetCompressMethod(unsigned char upperKey) const;
    // Asks the peer to compress toward this side: sends the activation package in a frame of
    // this layer's type. The send result.
    int ActivateRemoteCompress();
    bool IsRemoteCompressActive() const { return m_bRemoteActive.load(); }

    // Frames of type 5 are cut into units; any other frame goes to the upper of its type.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // One received unit: uncompressed ones go up at once, the activation switches compression
    // toward the peer on, fragments are gathered and the block handed up when it is whole.
    int Pop(CPackage* package) override;
    // Sends an upper's package: unchanged before the peer's activation or for method 0,
    // otherwise as LZ4 fragments. 0, the first negative send result, or -9.
    int Push(CPackage* package, CProtocol* upper) override;

    // Adds a fragment to the block being gathered; true when the output holds a whole block.
    bool DecompressPackage(CLz4Package* package);

    CLz4Package* GetReassembly() const { return m_pReassembly; }
    CLz4Package* GetOutput() const { return m_pOutput; }

private:
    // Constant after construction.
    CLz4Package* m_pRecvLz4;  // the base's receive package
    CLz4Package* m_pSendLz4;  // the base's send package

    // Set-up only.
    std::map<unsigned char, unsigned char> m_methods;

    // Shared by all senders.
    CPackage* m_pCompressed;
    CPackage* m_pFragment;
    CLz4Package* m_pActivation;

    // Reactor thread only.
    CLz4Package* m_pReassembly;
    CLz4Package* m_pOutput;

    // Written by the reactor thread, read by senders.
    std::atomic<bool> m_bRemoteActive;
};

#endif
