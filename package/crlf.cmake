# cmake -DINPUT=FILE -DOUTPUT=FILE -P crlf.cmake: copies a text file with Windows line endings
# (CRLF), the form Notepad and every other Windows editor expect.
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
