#pragma once

// The MD5 digest of RFC 1321 (the client API's password digest).
struct MD5_CTX
{
    unsigned int i[2];       // bit count, low word first
    unsigned int buf[4];     // chaining values A, B, C, D
    unsigned char in[64];    // the block being filled
    unsigned char digest[16]; // valid after MD5Final
};

void MD5Init(MD5_CTX *context, unsigned long pseudoRandomNumber);
void MD5Update(MD5_CTX *context, unsigned char *data, unsigned int length);
void MD5Final(MD5_CTX *context);
