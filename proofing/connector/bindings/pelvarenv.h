// The runtime part that every generated binding of a program shares: the
// SOAP header and fault serialisers that the gSOAP runtime reaches as global
// functions. Generated once into the connector library; bindings generated
// under their own C++ namespace (the connector's, the test server's) link
// beside it.
